// Placeholder until this module is built.
#include "host/getopt.h"

#include "host/osdepend.h"

namespace corvek {

std::int16_t opterr{};
std::int16_t optind{};
char* optarg{};
std::int16_t optopt{};
std::int16_t option_offset{};
int getopt(int, char**, const char*) { fatal("getopt is not built yet"); }
void reset_getopt() { fatal("reset_getopt is not built yet"); }

} // namespace corvek
