/*
 * Gives the three device type bits their texts, lowest bit first, so Transparent belongs to value
 * 1.
 */
#include "VelinDeviceType.h"

#include <iterator>

namespace {

const char* const kDeviceTypeBitTexts[] = {"Transparent", "RapidSpanningTree", "GlitchFreeAudio"};

}  // namespace

const OcaEnumNames kVelinDeviceTypeNames{0, static_cast<uint32_t>(std::size(kDeviceTypeBitTexts)),
                                         kDeviceTypeBitTexts, true};
