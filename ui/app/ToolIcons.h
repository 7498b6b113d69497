// The toolbar's 16 x 16 pictures, drawn rather than shipped.
#pragma once

#include <QIcon>

#include "core/Commands.h"

namespace corvane::ui {

QIcon ToolIcon(CommandId id);

}  // namespace corvane::ui
