#include "Loader/HalvorApplication.h"
#include "Loader/HalvorLoaderMain.h"
#include "Loader/MainLoop.h"

int main(int argc, char* argv[])
{
    HalvorApplication app(argc, argv);
    return RunMainWindow([] { return std::make_unique<TMainForm>(); });
}
