// The standard set plus the Qt headers the widget code uses most.
#pragma once
#include "Std.h"
#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QString>
#include <QTimer>
#include <QWidget>
