#pragma once

#include "app/form1.h"
#include "fakeprompts.h"
#include "journal/clock.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// Shows the window and makes it the active one, as a user's click would.
inline bool showAndActivate(QWidget &window)
{
    window.show();
    QApplication::setActiveWindow(&window);
    return QTest::qWaitForWindowActive(&window);
}

// Adds a note as the user does: text in the input line, a click on Add.
inline void addNote(TForm1 &form, const QString &note)
{
    form.Edit1->setText(note);
    QTest::mouseClick(form.Button2, Qt::LeftButton);
}

class FixedClock final : public journal::Clock
{
public:
    explicit FixedClock(QDate day) : day(day) {}
    QDate today() const override { return day; }
    QDate day;
};

// A scratch directory that is the current directory while the fixture lives,
// with the settings file of the window inside it.
class FormFixture
{
public:
    FormFixture() : m_previousDir(QDir::currentPath())
    {
        QDir::setCurrent(dir.path());
        SearchStart = 0;
    }
    ~FormFixture()
    {
        form.reset();
        QDir::setCurrent(m_previousDir);
    }

    QString path(const QString &name) const { return dir.filePath(name); }
    QString notesPath() const { return path(QStringLiteral("JotterBloom.txt")); }
    QString settingsPath() const { return path(QStringLiteral("jotterbloom.ini")); }
    // Where the logs of unsaved changes go: not the journal's folder.
    QString stateDir() const { return path(QStringLiteral("state/jotterbloom")); }

    void writeFile(const QString &name, const QByteArray &bytes) const
    {
        QFile f(path(name));
        if (f.open(QIODevice::WriteOnly))
            f.write(bytes);
    }
    QByteArray readFile(const QString &name) const
    {
        QFile f(path(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // Creates the window, which runs its start-up sequence.
    TForm1 &start()
    {
        form = std::make_unique<TForm1>(FormServices{&prompts, &clock, settingsPath(), stateDir()});
        return *form;
    }

    QTemporaryDir dir;
    FakePrompts prompts;
    FixedClock clock{QDate(2010, 5, 9)};
    std::unique_ptr<TForm1> form;

private:
    QString m_previousDir;
};
