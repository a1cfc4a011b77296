#pragma once
// The program's own 16 x 16 PNG icon (resource 823), served for "/favicon.ico".

#include <span>

std::span<const unsigned char> FaviconPng();
