#include "simulator/modem/modem.h"

namespace modem {

void start() {}

}  // namespace modem
