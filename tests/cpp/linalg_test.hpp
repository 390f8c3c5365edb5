#pragma once
// The start of a dense linear-algebra test program: doctest with its main, the
// matrix builders and checks, and their namespaces in scope. Include it first,
// from the program's one source file.
#define DOCTEST_CONFIG_IMPLEMENT_WITH_MAIN
#include <doctest/doctest.h>

#include "matrix_helpers.hpp"

using namespace velmora;
using namespace test_matrix;
using namespace test_support;
