#pragma once
// The MBR's fields are read and written with the stack's shared little-endian helpers
// (fde::le, reached as le:: inside fde::mbr).

#include "endpoint/common/little_endian.h"
