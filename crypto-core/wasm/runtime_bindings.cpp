// Module start-up: the fault reporter is installed once, as the module loads.

#include <emscripten/bind.h>

#include "vez_crypto_core/fault.hpp"

EMSCRIPTEN_BINDINGS(vez_runtime) { vez_crypto_core::install_fault_reporter(); }
