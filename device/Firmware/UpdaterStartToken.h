#ifndef DEVICE_UPDATERSTARTTOKEN_H
#define DEVICE_UPDATERSTARTTOKEN_H

// Argument 0 of the updater, written by the device daemon when it hands
// itself over and compared by the updater with this same copy, so that the
// updater is not started by accident. It is no secret and no authentication.
inline constexpr const char* kUpdaterStartToken = "73019482";
inline constexpr long kUpdaterStartTokenValue = 73019482;

#endif
