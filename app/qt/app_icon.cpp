/*
 * Gathers one PNG per size from the Qt resources, from orla-16.png to orla-256.png.
 */
#include "app/qt/app_icon.h"

#include <array>

#include <QString>

QIcon AppIcon() {
    constexpr std::array kSizes{16, 32, 48, 64, 96, 128, 256};
    QIcon icon;
    for (const int size : kSizes)
        icon.addFile(QStringLiteral(":/icons/orla-%1.png").arg(size));
    return icon;
}
