#include "base/DiskFlush.h"

#include "base/Errors.h"
#include "base/NativePath.h"
#include "platform/Files.h"

namespace {

QString TextOf(int code)
{
    return code == 0 ? QString() : SystemErrorText(code);
}

} // namespace

QString FlushDescriptor(int descriptor)
{
    return TextOf(Platform::FlushDescriptor(descriptor));
}

QString FlushFile(const QString& path)
{
    return TextOf(Platform::FlushFile(NativePath(path).forSystem()));
}

QString FlushFolder(const QString& path)
{
    return TextOf(Platform::FlushFolder(NativePath(path).forSystem()));
}
