// A command for the tests of --on-result: writes what it was given to a file,
// then does as its options say.
//   hook_probe OUT [--env NAME]... [--exit N] [--sleep MS] [--flood BYTES] [--no-input]
// OUT gets, each as "<length>:<bytes>\n": every argument, then "input", then
// its standard input, then for each --env NAME the variable's value ("-" when unset).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

void put(std::ofstream& out, const std::string& text)
{
    out << text.size() << ':' << text << '\n';
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        return 64;
    }
    std::ofstream out(argv[1], std::ios::binary | std::ios::app);
    std::vector<std::string> names;
    int status = 0;
    long sleepMs = 0;
    long flood = 0;
    bool readInput = true;
    for (int i = 0; i < argc; ++i) {
        put(out, argv[i]);
        const std::string arg = argv[i];
        const bool valued = i + 1 < argc;
        if (arg == "--env" && valued) {
            names.push_back(argv[i + 1]);
        } else if (arg == "--exit" && valued) {
            status = std::atoi(argv[i + 1]);
        } else if (arg == "--sleep" && valued) {
            sleepMs = std::atol(argv[i + 1]);
        } else if (arg == "--flood" && valued) {
            flood = std::atol(argv[i + 1]);
        } else if (arg == "--no-input") {
            readInput = false;
        }
    }
    put(out, "input");
    std::string input;
    if (readInput) {
        input.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    }
    put(out, input);
    for (const std::string& name : names) {
        const char* value = std::getenv(name.c_str());
        put(out, value == nullptr ? "-" : value);
    }
    out.close();
    for (long i = 0; i < flood; ++i) {
        std::fputc('x', stdout);
    }
    if (status != 0) {
        std::fprintf(stderr, "probe says no\nsecond line\n");
    }
    std::fflush(nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(sleepMs));
    return status;
}
