// The time limit (time_limit.h) of a program whose main is a library's, such
// as Google Benchmark's: started as the program starts.
#include "time_limit.h"

namespace {

const bool time_limit_started = (ruvi_test::StartTimeLimit(), true);

}  // namespace
