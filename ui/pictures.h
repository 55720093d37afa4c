#pragma once

#include <QIcon>
#include <QPixmap>

namespace kolvard {

// The 18 x 18 picture on the Browse button: an opening yellow folder with a curved arrow.
QPixmap FolderArrowPicture();
// The program's 32 x 32 icon: a column of cells with a chain link.
QPixmap MainIconPicture();

}  // namespace kolvard
