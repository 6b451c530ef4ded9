// Registration of the converter's graphic classes with the picture container for the lifetime
// of the program: made in construction, withdrawn in reverse order on destruction.
#pragma once

namespace quorvix {

class ConverterStartup {
public:
    ConverterStartup();
    ~ConverterStartup();
    ConverterStartup(const ConverterStartup&) = delete;
    ConverterStartup& operator=(const ConverterStartup&) = delete;
};

} // namespace quorvix
