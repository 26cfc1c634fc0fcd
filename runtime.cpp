// What the program takes from the C++ runtime, provided here so that it is
// linked with the C library alone (the build drops libstdc++ when nothing
// asks for it): the allocation operators, and the error paths the standard
// containers call on a size they cannot hold. The program catches no
// exception, so each of those would end it by abort() in any case; here it
// ends by abort() straight away, and the fault handler gives the terminal
// back as it does after any abort.
#include <cstddef>
#include <cstdlib>
#include <memory>
#include <new>

void* operator new(std::size_t size) {
    if (void* p = std::malloc(size ? size : 1)) return p;
    std::abort();
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

// The C++ runtime holds the one instance of std::allocator<char>, which an
// unoptimised build calls rather than inlines; here it is the program's own.
template class std::allocator<char>;

namespace std {
void __throw_bad_alloc() { abort(); }
void __throw_bad_array_new_length() { abort(); }
void __throw_length_error(const char*) { abort(); }
void __throw_logic_error(const char*) { abort(); }
void __throw_out_of_range(const char*) { abort(); }
void __throw_out_of_range_fmt(const char*, ...) { abort(); }
void __throw_invalid_argument(const char*) { abort(); }
}  // namespace std
