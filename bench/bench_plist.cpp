// Reading property lists from elsewhere, in time that grows with their size:
//  - an XML "omlocz" archive of 8 and 64 MB (one large data value, read a piece at a time);
//  - an XML and a binary document of 20,000 entries;
//  - an XML list with one element of 100,000 attributes (1.1 MB), which is refused before it is read.
#include "platform/KeyedArchive.h"
#include "platform/PropertyList.h"
#include "hostile_omlocz.h"

#include <QByteArray>
#include <QVariantMap>

#include <benchmark/benchmark.h>

namespace {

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

} // namespace

BENCHMARK_MAIN();
