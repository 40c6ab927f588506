// The words for the codes of "+CME ERROR".
#pragma once

namespace atp {

// Empty for a code that has none.
const char* cme_text(int code);

}  // namespace atp
