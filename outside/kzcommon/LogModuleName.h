#pragma once

#include <string>

namespace kz_log_detail {

// The name a source file's log module goes by: its path from the top of the
// source tree, without the extension ("outside/kzcommon/Log"), whatever form
// the compiler was handed the path in.
//
// sourcePath: the file's __FILE__: absolute, relative to the tree (a prefix
// map applied), or relative to the folder the compiler ran in, as a compiler
// cache with a base folder hands it ("../../x/y.cpp" from a build folder in
// the tree, "../tree/x/y.cpp" from one beside it).
// sourceRoot: the tree's top as the build knows it; buildToSource: the way
// from the build folder to that top ("../..", "../tree", "").
std::string moduleName(const char* sourcePath, const char* sourceRoot, const char* buildToSource);

} // namespace kz_log_detail
