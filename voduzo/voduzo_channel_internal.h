// Between a channel and the set that owns it: only the set makes itself a
// channel's parent, whose tx multicast sockets the channel then sends from.
#pragma once

#include "voduzo_channel.h"

void voduzo_channel_set_parent(voduzo_channel* channel, voduzo_channels* parent);
