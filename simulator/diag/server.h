// The modem's DIAG server, as the installer meets it on the diagnostic port while the firmware
// runs: versions, operating mode, the service programming code, NV items, both file systems, the
// factory record and the maker's subsystem (CNV, CEFS and customisation backups, firmware switch).
#pragma once

namespace simulator::diag {

// Serves the port until the module resets. Runs on a thread of its own.
[[noreturn]] void serve_diag();

// The boot ROM's download mode: Sahara takes a flash programmer, which then serves the streaming
// download. Returns never: both end in a reset.
[[noreturn]] void serve_download();

}  // namespace simulator::diag
