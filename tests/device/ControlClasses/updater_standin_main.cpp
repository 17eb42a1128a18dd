// Stands in for the updater: writes its argument vector, one argument a line,
// and then its own process id to the file named by FW_UPDATER_RECORD.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    const char* record = getenv("FW_UPDATER_RECORD");
    if (record == nullptr) {
        return 2;
    }
    FILE* file = fopen(record, "w");
    if (file == nullptr) {
        return 3;
    }
    for (int i = 0; i < argc; ++i) {
        fprintf(file, "%s\n", argv[i]);
    }
    fprintf(file, "pid %ld\n", static_cast<long>(getpid()));
    fclose(file);
    return 0;
}
