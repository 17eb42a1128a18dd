#ifndef OCA_OCATIMEOFDAY_H
#define OCA_OCATIMEOFDAY_H

#include <cstdint>

// OCA time of day: the high 32 bits count seconds since 1900-01-01 00:00, the
// low 32 bits are a fraction of a second passed through uninterpreted. The
// broken-down forms are local time of the host's time zone.

// False when the time cannot be converted; the outputs other than the fraction
// are then left unchanged.
bool ParseTimeOfDay(uint64_t time, uint16_t& year, uint8_t& month, uint8_t& day, uint8_t& hour, uint8_t& minute,
                    uint8_t& second, uint32_t& fraction);

// False when the date cannot be converted (out of range, or the host's
// conversion fails); time is then left unchanged.
bool CreateTimeOfDay(uint16_t year, uint8_t month, uint8_t day, uint8_t hour, uint8_t minute, uint8_t second,
                     uint32_t fraction, uint64_t& time);

#endif
