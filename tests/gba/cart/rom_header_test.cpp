#include "gba/cart/rom_header.h"

#include <gtest/gtest.h>
