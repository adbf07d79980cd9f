// Reading property lists from elsewhere, in time that grows with their size:
//  - an XML "omlocz" archive of 8 and 64 MB (one large data value, read a piece at a time);
//  - an XML and a binary document of 20,000 entries;
//  - an XML list with one element of 100,000 attributes (1.1 MB), which is refused before it is read.
// Honest and hostile files of the same size side by side (counters: MB, the file's size, and peak_MiB, the
// most memory the process held above its size before the case; each case's time is its own line):
//  - an XML "omlocz" archive of 64 MB whose data is base64 as written, and the same in a CDATA section;
//  - an XML document of 63 MiB whose bulk is one string, the same bytes as one comment, and as one
//    processing instruction (the XML reader is fed 1 MiB at a time: a token longer than that is not read
//    again from its start for each piece);
//  - an XML document of 1.5 MB of 1,500 entries, and a list of the same size in UTF-7 with one element of
//    100,000 attributes (refused at its declaration).
#include "platform/KeyedArchive.h"
#include "platform/PropertyList.h"
#include "hostile_omlocz.h"
#include "bench_memory.h"

#include <QByteArray>
#include <QFile>
#include <QVariantMap>

#include <benchmark/benchmark.h>


namespace {

// The peak resident size of the case that follows, above the size at its start: memory that earlier cases
// freed is handed back first, and the peak is reset (a kernel that cannot reset it reports the process's
// peak so far).
class PeakMemory
{
public:
    PeakMemory()
    {
        resetPeak();
        m_resting = statusKiB("VmRSS:");
    }
    void report(benchmark::State &state, qsizetype fileSize) const
    {
        state.counters["peak_MiB"] = double(statusKiB("VmHWM:") - m_resting) / 1024.0;
        state.counters["MB"] = double(fileSize) / 1e6;
    }

private:
    qint64 m_resting = 0;
};

QByteArray xmlList(const QByteArray &binary)
{
    return HostileOmlocz::xmlPropertyList(PropertyList::fromData(binary));
}

QByteArray documentOf(int entries)
{
    QVariantList rows;
    for (int i = 0; i < entries; ++i)
        rows << QVariantMap{{QStringLiteral("filePath"), QStringLiteral("/home/user/Documents/file-%1.txt").arg(i)},
                            {QStringLiteral("bookmark"), QByteArray(230, char('a' + i % 26))},
                            {QStringLiteral("statusOK"), true},
                            {QStringLiteral("statusMessage"), QStringLiteral("")}};
    return KeyedArchive::archivedDataWithRootObject(
        QVariantMap{{QStringLiteral("docversion"), 20500}, {QStringLiteral("encryptSourceArray"), rows}});
}

void BM_XmlOmloczArchive(benchmark::State &state)
{
    const QVariantMap archive{{QStringLiteral("appversion"), 20500},        {QStringLiteral("sha1"), QByteArray(20, 's')},
                              {QStringLiteral("crcd"), QByteArray(272, 'k')}, {QStringLiteral("salt"), QByteArray(8, 'a')},
                              {QStringLiteral("iv"), QByteArray(16, 'i')},
                              {QStringLiteral("data"), QByteArray(qsizetype(state.range(0)) * 3 / 4 << 20, 'd')}};
    const QByteArray xml = xmlList(KeyedArchive::archivedDataWithRootObject(archive));
    for (auto _ : state)
        benchmark::DoNotOptimize(KeyedArchive::unarchiveObjectReferencingData(xml).isValid());
    state.SetBytesProcessed(qint64(xml.size()) * qint64(state.iterations()));
}
BENCHMARK(BM_XmlOmloczArchive)->Arg(8)->Arg(64)->Unit(benchmark::kMillisecond);

void BM_Document(benchmark::State &state)
{
    const bool xml = state.range(0) != 0;
    const QByteArray binary = documentOf(20000);
    const QByteArray data = xml ? xmlList(binary) : binary;
    for (auto _ : state)
        benchmark::DoNotOptimize(KeyedArchive::unarchiveObjectWithData(data).isValid());
    state.SetBytesProcessed(qint64(data.size()) * qint64(state.iterations()));
}
BENCHMARK(BM_Document)->ArgName("xml")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_ElementOfManyAttributes(benchmark::State &state)
{
    QByteArray xml("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict");
    for (int i = 0; i < 100000; ++i)
        xml += " a" + QByteArray::number(i) + "=\"x\"";
    xml += "><key>k</key><true/></dict></plist>\n";
    for (auto _ : state)
        benchmark::DoNotOptimize(PropertyList::fromData(xml).isValid());
}
BENCHMARK(BM_ElementOfManyAttributes)->Unit(benchmark::kMicrosecond);

// An XML "omlocz" archive of 64 MB: its data as base64 (0) as written, or the same in a CDATA section (1).
void BM_XmlOmloczData(benchmark::State &state)
{
    const QVariantMap archive{{QStringLiteral("appversion"), 20500},        {QStringLiteral("sha1"), QByteArray(20, 's')},
                              {QStringLiteral("crcd"), QByteArray(272, 'k')}, {QStringLiteral("salt"), QByteArray(8, 'a')},
                              {QStringLiteral("iv"), QByteArray(16, 'i')},
                              {QStringLiteral("data"), QByteArray(qsizetype(48) << 20, 'd')}};
    QByteArray xml = xmlList(KeyedArchive::archivedDataWithRootObject(archive));
    if (state.range(0) != 0) {
        const qsizetype start = xml.indexOf("<data>ZGRk") + 6;
        const qsizetype end = xml.indexOf("</data>", start);
        xml = xml.left(start) + "<![CDATA[" + xml.mid(start, end - start) + "]]>" + xml.mid(end);
    }
    const PeakMemory peak;
    for (auto _ : state)
        benchmark::DoNotOptimize(KeyedArchive::unarchiveObjectReferencingData(xml).isValid());
    peak.report(state, xml.size());
}
BENCHMARK(BM_XmlOmloczData)->ArgName("cdata")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// An XML document of 63 MiB whose bulk is one string (0), one comment (1) or one processing instruction (2).
void BM_XmlDocumentBulk(benchmark::State &state)
{
    const qsizetype size = qsizetype(63) << 20;
    const QByteArray small = xmlList(documentOf(1));
    const qsizetype bulk = size - small.size() - 32;
    QByteArray xml = small;
    const QByteArray bytes(bulk, 'c');
    switch (state.range(0)) {
    case 0:
        xml.replace("<string></string>", "<string>" + bytes + "</string>"); // the entry's status message
        break;
    case 1:
        xml.replace("<plist version=\"1.0\">", "<plist version=\"1.0\"><!--" + bytes + "-->");
        break;
    default:
        xml.replace("<plist version=\"1.0\">", "<plist version=\"1.0\"><?note " + bytes + "?>");
        break;
    }
    const PeakMemory peak;
    for (auto _ : state)
        benchmark::DoNotOptimize(KeyedArchive::unarchiveObjectWithData(xml).isValid());
    peak.report(state, xml.size());
}
BENCHMARK(BM_XmlDocumentBulk)->ArgName("token")->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// An XML document of 1,500 entries (0), and a list of the same size in UTF-7 with one element of 100,000
// attributes (1).
void BM_XmlEncoding(benchmark::State &state)
{
    QByteArray xml = xmlList(documentOf(1500));
    if (state.range(0) != 0) {
        QByteArray attributes;
        for (int i = 0; attributes.size() + 80 < xml.size(); ++i)
            attributes += " a" + QByteArray::number(i) + "+AD0-\"x\"";
        xml = "<?xml version=\"1.0\" encoding=\"UTF-7\"?>\n<plist version=\"1.0\"><dict" + attributes
            + "><key>k</key><true/></dict></plist>\n";
    }
    const PeakMemory peak;
    for (auto _ : state)
        benchmark::DoNotOptimize(KeyedArchive::unarchiveObjectWithData(xml).isValid());
    peak.report(state, xml.size());
}
BENCHMARK(BM_XmlEncoding)->ArgName("utf7")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
