#include "support/SupportTransport.h"

#include "foundation/Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <dlfcn.h>
#include <mutex>

namespace {
void* openModule(QString& error)
{
    // By full path from the program's own folders, so that nothing planted
    // in the working folder is ever a candidate; then by name, which leaves
    // a distribution's library folders and LD_LIBRARY_PATH.
    QStringList candidates;
    for (const QString& folder : Paths::ModuleFolders()) {
        const QString path = QDir(folder).filePath(QLatin1String(SupportTransport::kModule));
        if (QFileInfo::exists(path))
            candidates << path;
    }
    candidates << QLatin1String(SupportTransport::kModule);
    for (const QString& candidate : std::as_const(candidates)) {
        // RTLD_LOCAL: nothing else binds to the module's symbols.
        if (void* handle =
                ::dlopen(QFile::encodeName(candidate).constData(), RTLD_NOW | RTLD_LOCAL))
            return handle;
        error = QString::fromLocal8Bit(::dlerror());
    }
    return nullptr;
}
} // namespace

std::unique_ptr<ISupportTransport> SupportTransport::Create(QString& error)
{
    static SupportTransport::Factory factory = nullptr;
    static QString loadError;
    static std::once_flag once;
    std::call_once(once, [] {
        if (void* handle = openModule(loadError)) {
            factory = reinterpret_cast<SupportTransport::Factory>(::dlsym(handle, kFactory));
            if (!factory)
                loadError = QString::fromLocal8Bit(::dlerror());
        }
    });
    if (!factory) {
        error = loadError;
        return nullptr;
    }
    std::unique_ptr<ISupportTransport> transport(factory());
    if (!transport)
        error = QString::fromLatin1(kFactory);
    return transport;
}
