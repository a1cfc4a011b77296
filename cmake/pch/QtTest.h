// The Qt set plus GoogleTest and GoogleMock, for the test executables of Qt code.
#pragma once
#include "Qt.h"
#include <gmock/gmock.h>
#include <gtest/gtest.h>
