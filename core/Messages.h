// Message texts shared by several commands. Command-specific texts live beside their command.
#pragma once

namespace corvane::msg {

inline constexpr const char* kErrorOpeningFile = "Error Opening File\n";
inline constexpr const char* kErrorCreatingOutput = "Error Creating Output File\n";
inline constexpr const char* kUnableToModifyBackup = "Unable to Modify a Backup ROM";
inline constexpr const char* kUnableToCompressBackup = "Unable to Compress a Backup ROM";
inline constexpr const char* kUnableToDecompressBackup = "Unable to Decompress a Backup ROM";
inline constexpr const char* kReady = "Ready";
inline constexpr const char* kInvalidImage = "Invalid Image";
inline constexpr const char* kIpsPatchFile = "IPS Patch File";
inline constexpr const char* kBiosFile = "BIOS File";

}  // namespace corvane::msg
