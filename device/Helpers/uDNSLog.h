// Log lines of the reconfirm server and its removal jobs, tagged with the
// file that writes them.
#ifndef OCA_UDNSLOG_H
#define OCA_UDNSLOG_H

#include "IOcfLog.h"
#include "OcfHostInterface.h"

#define UDNS_LOG(level, prefix, ...) \
    OcfHostInterface::GetLogger()->LogMessage(level, prefix, kSourcePath, __LINE__, __VA_ARGS__)
#define UDNS_ERROR(...) UDNS_LOG(IOcfLog::kLevelError, IOcfLog::kPrefixError, __VA_ARGS__)
#define UDNS_WARNING(...) UDNS_LOG(IOcfLog::kLevelWarning, IOcfLog::kPrefixWarning, __VA_ARGS__)
#define UDNS_INFO(...) UDNS_LOG(IOcfLog::kLevelInfo, IOcfLog::kPrefixInfo, __VA_ARGS__)

#endif
