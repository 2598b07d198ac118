// The file browser's icons, drawn once per process at the interface scale.
#pragma once
#include "ui/window.h"

namespace lq {

enum class FileBoxIcon {
    NewFolder,    // a folder with a plus, toolbar size
    NewDatabase,  // a database cylinder
    Desktop,      // a desktop
    Documents,    // a document page
    Computer,     // a monitor: the drive list
    FolderSmall,  // list rows
    FileSmall,
};

const Image& file_box_icon(FileBoxIcon which);

}  // namespace lq
