// The entry of every test program. A program that ends abnormally says which
// test it was in and why before it goes: under Wine such a process has been
// seen to linger, its worker threads alive, with none of its output, since
// a pipe's output waits in a buffer that an abnormal end never writes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

std::string CurrentTest()
{
    const ::testing::TestInfo *info = ::testing::UnitTest::GetInstance()->current_test_info();
    if (info == nullptr)
        return "no test";
    return std::string(info->test_suite_name()) + "." + info->name();
}

[[noreturn]] void OnTerminate()
{
    std::string why = "no exception";
    if (std::exception_ptr e = std::current_exception()) {
        try {
            std::rethrow_exception(e);
        } catch (const std::exception &x) {
            why = std::string("exception: ") + x.what();
        } catch (...) {
            why = "an exception of another type";
        }
    }
    std::fprintf(stderr, "\nstd::terminate in %s (%s)\n", CurrentTest().c_str(), why.c_str());
    std::fflush(stderr);
    std::abort();
}

#ifdef _WIN32
LONG WINAPI OnUnhandledException(EXCEPTION_POINTERS *p)
{
    std::fprintf(stderr, "\nunhandled exception 0x%08lx at %p in %s\n", p->ExceptionRecord->ExceptionCode,
                 p->ExceptionRecord->ExceptionAddress, CurrentTest().c_str());
    std::fflush(stderr);
    return EXCEPTION_CONTINUE_SEARCH;
}
#endif

}  // namespace

int main(int argc, char **argv)
{
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    std::set_terminate(OnTerminate);
#ifdef _WIN32
    SetUnhandledExceptionFilter(OnUnhandledException);
#endif
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
