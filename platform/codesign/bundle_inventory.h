// The resource list of a bundle as it is on disk: every item outside Contents/_CodeSignature,
// walked descriptor-relative without following a link. The signer records it; the verifier
// compares it with what was recorded.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "platform/codesign/signature_format.h"

namespace corvane::platform {

class FileHashingPool;

// The folders below Contents whose bundles are nested code, recorded by their own signature.
inline constexpr std::string_view nestedCodeFolders[] = {"Frameworks", "PlugIns", "Helpers",
                                                         "XPCServices", "Library"};

// Given a nested bundle's path relative to the outer bundle, returns the SHA-256 of its code
// directory (signing it first, or verifying it, as the caller needs).
using NestedCodeDigest = std::function<std::string(const std::string& relativePath)>;

// Lists the bundle whose folder is open as `rootFd`. A folder below one of nestedCodeFolders that
// holds Contents/Info.plist is nested code: it is recorded through `nestedDigest` (called on the
// calling thread) and not walked. The files are hashed on `hashing` while the walk goes on.
// Throws CodeSignatureError when the bundle holds anything but regular files, folders and links,
// a link whose target is absolute or leads outside the bundle, or an item that cannot be read.
ResourceList inventoryOf(int rootFd, const NestedCodeDigest& nestedDigest,
                         FileHashingPool& hashing);

// The entry at `path` of a sorted list; null when there is none.
const ResourceEntry* findEntry(const ResourceList& list, std::string_view path);

}  // namespace corvane::platform
