// hexlet-digits run in this process through its library: the program's
// outcome (status, standard output and error) and scratch files, for the
// tests of digits/ that go through the whole program.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "digits/run.hpp"

namespace hexlet::digits::testing {

namespace fs = std::filesystem;

struct Outcome {
    int status = -1;
    std::string out, err;
};

inline std::string contents(std::FILE* f)
{
    std::string s;
    std::rewind(f);
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) s.append(buf, n);
    std::fclose(f);
    return s;
}

inline Outcome run(const std::vector<std::string>& args, Context ctx = {})
{
    ctx.out = std::tmpfile();
    ctx.err = std::tmpfile();
    ctx.command = {"hexlet-digits"};
    ctx.command.insert(ctx.command.end(), args.begin(), args.end());
    Outcome o;
    o.status = run_program(args, ctx);
    o.out = contents(ctx.out);
    o.err = contents(ctx.err);
    return o;
}

inline std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void spit(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// A fresh directory for one test.
inline std::string scratch(const std::string& name)
{
    const std::string d = ::testing::TempDir() + "digits_run_" + std::to_string(getpid()) + "_" + name;
    fs::remove_all(d);
    fs::create_directories(d);
    return d;
}

// The files in `dir` ending in `suffix`, sorted.
inline std::vector<std::string> files_in(const std::string& dir, const std::string& suffix)
{
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().extension() == suffix) out.push_back(e.path().string());
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace hexlet::digits::testing
