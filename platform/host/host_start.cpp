#include "platform/platform.h"

// The program on a real card takes its card from the bus, and has always
// ignored its command line.
void platform_start(int, char **) {}
