#pragma once

// The platform's default deletion: a file or folder goes to the freedesktop trash (Trash
// specification 1.0), never away for good.
//  - On the file system of the home trash ($XDG_DATA_HOME/Trash, ~/.local/share/Trash by default;
//    $RIVULO_HOME/Trash when RIVULO_HOME is set), the item moves to its "files" folder and a
//    ".trashinfo" record with its absolute path and the deletion date goes to "info".
//  - Elsewhere, to the volume's trash at its top folder: "$topdir/.Trash/$uid" when "$topdir/.Trash"
//    is a real folder with the sticky bit, else "$topdir/.Trash-$uid" (made when missing); the
//    record's path is then relative to the top folder.
// An item of the same name already in a trash gets a new name there ("name.2.ext", ...). The
// record is written first (exclusively) and removed again when the move fails.

#include <filesystem>

namespace Rivulo::Platform {

// The home trash folder (nothing is created).
std::filesystem::path HomeTrashFolder();

// Moves the item (a file, a folder with its content, or a symbolic link itself) into a trash.
// StorageError when the item is missing or no trash takes it; the item is then untouched.
void MoveToTrash(const std::filesystem::path& item);

}  // namespace Rivulo::Platform
