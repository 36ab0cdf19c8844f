// vantro-exchange A B: exchanges two paths in one step (renameat2 RENAME_EXCHANGE) and prints
// "swapped" or "failed". Run with administrator rights by the privileged bundle replacement.
#include <fcntl.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("failed\n", stdout);
    return 1;
  }
  bool ok = ::renameat2(AT_FDCWD, argv[1], AT_FDCWD, argv[2], RENAME_EXCHANGE) == 0;
  std::fputs(ok ? "swapped\n" : "failed\n", stdout);
  return ok ? 0 : 1;
}
