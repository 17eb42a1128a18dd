#ifndef OCA_OCFSOURCELOG_H
#define OCA_OCFSOURCELOG_H

#include "IOcfLog.h"
#include "OcfHostInterface.h"

// Log lines of one source file, through the host's logger: the including
// file names itself in a kSourcePath constant in scope where the macros are
// used.
#define LOG_ERROR(...)                                                                                          \
    OcfHostInterface::GetLogger()->LogMessage(IOcfLog::kLevelError, IOcfLog::kPrefixError, kSourcePath, __LINE__, \
                                              __VA_ARGS__)
#define LOG_WARNING(...)                                                                                   \
    OcfHostInterface::GetLogger()->LogMessage(IOcfLog::kLevelWarning, IOcfLog::kPrefixWarning, kSourcePath, \
                                              __LINE__, __VA_ARGS__)
#define LOG_INFO(...)                                                                                            \
    OcfHostInterface::GetLogger()->LogMessage(IOcfLog::kLevelInfo, IOcfLog::kPrefixInfo, kSourcePath, __LINE__, \
                                              __VA_ARGS__)

#endif
