#include <cstdio>

// The application object and its main window do not exist yet; say so rather
// than pretend to start.
int main()
{
    std::fprintf(stderr, "Zelvane: the application shell is not built yet; the libraries and their tests are.\n");
    return 1;
}
