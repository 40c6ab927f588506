// The version of this build of apps. The build sets it, so that two builds of the same code can be
// told apart after an update has put one in place of the other.
#pragma once

namespace boot {

// The text, such as "30.00.703".
const char* apps_version();

// #APPSVER answers with the text.
void app_init_atversion();

}  // namespace boot
