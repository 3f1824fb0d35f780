/*
 * Gives an empty list, so only the engine's digest is timed.
 */
#include "ShaSpeed.h"

std::vector<NamedHash> OtherHashes() { return {}; }
