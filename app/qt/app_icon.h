// The application's icon, drawn at every size the platform asks for.
#pragma once

#include <QIcon>

QIcon AppIcon();
