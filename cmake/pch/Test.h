// The standard set plus GoogleTest and GoogleMock, for the test executables.
#pragma once
#include "Std.h"
#include <gmock/gmock.h>
#include <gtest/gtest.h>
