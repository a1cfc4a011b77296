/*
 * Installs the temporary data root for the whole test binary through one static initialiser.
 */
#include "MeterTestEnvironment.h"

[[maybe_unused]] static ::testing::Environment* const g_meterEnvironment = AddMeterTestEnvironment();
