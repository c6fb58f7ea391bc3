#pragma once

#include <cstddef>

// Allocation that names the source file and line asking for the memory, so a
// failure can say who asked. The header containers get their storage here.
// Memory from either form is returned with the ordinary delete of the same
// kind (operator delete or operator delete[]).
void* operator new(std::size_t size, const char* file, int line);
void* operator new[](std::size_t size, const char* file, int line);

// Called only when a constructor throws inside a new-expression of the forms
// above.
void operator delete(void* ptr, const char* file, int line) noexcept;
void operator delete[](void* ptr, const char* file, int line) noexcept;

#define KZ_NEW new (__FILE__, __LINE__)
