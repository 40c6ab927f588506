// The boot task: it brings the firmware's own logic up, and then supervises it.
#pragma once

namespace boot {

[[noreturn]] void m2m_app();

}  // namespace boot
