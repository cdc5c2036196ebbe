#pragma once

#include <QIcon>

// The program's icon, 128 x 128: an open journal with a small flower.
QIcon appIcon();
