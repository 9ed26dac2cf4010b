// Placeholder until this module is built.
#include "platform/console.h"
