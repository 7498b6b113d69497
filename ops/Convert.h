// Conversion of an image from its byte order to any other (v64, z64, n64), in place through the
// safe rewrite, optionally giving the file the extension of its new order.
#pragma once

#include <string>

#include "core/ByteOrder.h"
#include "core/CommandContext.h"

namespace corvane {

// Rewrites the image ctx.path from `from` to `to` order under the "Byte Flipping" progress
// window, through RewriteImage (backups by CreateBackups). The bytes after the last whole unit
// stay as ConvertByteOrder leaves them.
// Results: Done (the list is to be refreshed keeping the selection); Failed after a message
// (a backup file, the open report, the rewrite failed: the image then holds its old contents).
Outcome RewriteByteOrder(CommandContext& ctx, ByteOrder from, ByteOrder to);

// The path with the extension of `order` (".v64", ".z64", ".n64"): upper case when the old
// extension was all upper case, lower case otherwise; added when the name has none.
std::string PathForOrder(const std::string& path, ByteOrder order);

// `corvane-cli convert`: the selected plain image (ctx.info.Order) into `to` order; with
// `rename`, the file then takes PathForOrder's name. An image already in `to` order is not
// rewritten. A file of the new name is never replaced: the command refuses before changing
// anything ("NAME already exists; it was not replaced").
// Results: Done (the list to be refreshed selecting the new name); Failed after a message.
Outcome ConvertCommand(CommandContext& ctx, ByteOrder to, bool rename);

// Gives `from` the name `to` unless `to` exists: a hard link then the old name's removal, or
// where the file system has no hard links a check and a rename, with the locks of both names
// held. false with errno set (EEXIST when `to` is there, EBUSY when another run holds a lock).
bool RenameNoReplace(FileSystem& fs, const std::string& from, const std::string& to);
// RenameNoReplace without the locks, for a caller that holds them (or a name only it knows).
bool MoveNoReplace(FileSystem& fs, const std::string& from, const std::string& to);

}  // namespace corvane
