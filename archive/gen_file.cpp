#include "archive/gen_file.h"
