// Feeds arbitrary bytes to the document reader, as a document file received from anyone would reach it.
// Whatever it accepts must hold only what the reader promises, and must save and read back.
#include "document/MyDocument.h"
#include "platform/Alert.h"
#include "platform/UserDefaults.h"

#include <QApplication>
#include <QByteArray>
#include <QDir>
#include <QFile>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

QApplication *g_app = nullptr;

// A whole document as our writer makes it, so that the search starts inside the format: both lists with
// entries, destinations, autorun settings.
QByteArray seedDocument()
{
    MyDocument doc;
    doc.setSavePasswordInDoc(true);
    doc.setAutoRunOpeningFlag(true);
    doc.setAutoRunEncDecOption(2);
    doc.setAutoRunDelay(-5);
    doc.setEncryptDestinationBookmark(QByteArray("bplist00"));
    doc.encryptSourceArrayController()->addObject(SourceEntry::create(QStringLiteral("/a/b.txt"), QByteArray("bm")));
    doc.decryptSourceArrayController()->addObject(SourceEntry::create(QStringLiteral("/c.omlocz"), QByteArray()));
    return doc.dataOfType(Document::DocumentTypeName, nullptr);
}

// The first folder named on the command line is where new inputs go; an empty one gets the seed.
void seedCorpus(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        if (argv[i][0] == '-')
            continue;
        QDir corpus(QFile::decodeName(argv[i]));
        if (corpus.exists() && corpus.isEmpty()) {
            QFile seed(corpus.filePath(QStringLiteral("seed-document")));
            if (seed.open(QIODevice::WriteOnly))
                seed.write(seedDocument());
        }
        return;
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    g_app = new QApplication(*argc, *argv);
    // Settings of this run only, never the user's; the newer-release alert answered at once.
    UserDefaults::resetForTesting(QDir::temp().filePath(QStringLiteral("fuzz_mydocument-%1.conf")
                                                            .arg(QCoreApplication::applicationPid())));
    Alert::setTestResponder([](const AlertRecord &) { return AlertFirstButtonReturn; });
    seedCorpus(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size)
{
    const QByteArray data = QByteArray::fromRawData(reinterpret_cast<const char *>(bytes), qsizetype(size));
    {
        MyDocument doc;
        QString error;
        if (doc.readFromData(data, Document::DocumentTypeName, &error)) {
            // What the reader promises: every list entry has a bookmark (empty data at least).
            for (const SourceEntryList &list : {doc.encryptSourceArray(), doc.decryptSourceArray()})
                for (const SourceEntry::Ptr &entry : list)
                    if (!entry->hasBookmark())
                        abort();
            // The file it would save reads back.
            const QByteArray saved = doc.dataOfType(Document::DocumentTypeName, nullptr);
            MyDocument again;
            if (saved.isNull() || !again.readFromData(saved, Document::DocumentTypeName, nullptr))
                abort();
        }
        // What a count-down made from the file does with its delay, at its first tick.
        doc.startAutorunCountdown();
        doc.doAutorunAction();
        doc.stopAutorun(&doc);
    }
    Alert::clearRecorded();
    QCoreApplication::sendPostedEvents();
    return 0;
}
