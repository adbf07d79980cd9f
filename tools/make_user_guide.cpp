// Build tool: renders the user guide's Markdown source into a PDF.
//   make_user_guide <source.md> <output.pdf>
// The PDF is written whole or not at all (a temporary file renamed into place), so a failed run never
// leaves a truncated guide behind for the build to install.
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPageLayout>
#include <QPageSize>
#include <QPdfWriter>
#include <QSaveFile>
#include <QTextDocument>
#include <QTextStream>

#include <cstdio>

int main(int argc, char *argv[])
{
    // Fonts need a GUI application; no display is needed for that.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QStringList args = QGuiApplication::arguments();
    if (args.size() != 3) {
        std::fprintf(stderr, "usage: make_user_guide <source.md> <output.pdf>\n");
        return 2;
    }

    QFile source(args.at(1));
    if (!source.open(QIODevice::ReadOnly | QIODevice::Text)) {
        std::fprintf(stderr, "make_user_guide: cannot read %s\n", qPrintable(args.at(1)));
        return 1;
    }
    const QString markdown = QString::fromUtf8(source.readAll());

    QSaveFile output(args.at(2));
    if (!output.open(QIODevice::WriteOnly)) {
        std::fprintf(stderr, "make_user_guide: cannot write %s\n", qPrintable(args.at(2)));
        return 1;
    }
    {
        QPdfWriter writer(&output);
        writer.setTitle(QStringLiteral("Ombrelock User Guide"));
        writer.setCreator(QStringLiteral("Ombrelock"));
        writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(20, 18, 20, 18),
                                         QPageLayout::Millimeter));
        writer.setResolution(300);

        QTextDocument document;
        QFont font(QStringLiteral("Sans Serif"));
        font.setPointSizeF(10.5);
        document.setDefaultFont(font);
        document.setDefaultStyleSheet(QStringLiteral("table { border-collapse: collapse; }"
                                                     "td, th { padding: 4px; border: 1px solid #999; }"));
        document.setMarkdown(markdown, QTextDocument::MarkdownDialectGitHub);
        document.print(&writer);
    }
    if (!output.commit()) {
        std::fprintf(stderr, "make_user_guide: cannot write %s\n", qPrintable(args.at(2)));
        return 1;
    }
    return 0;
}
