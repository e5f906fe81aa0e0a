// A fixture whose main dialog finds the simulated adapter on a pseudo-terminal, with the pauses
// of a run skipped unless a test asks for them.
#pragma once

#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <QProgressBar>
#include <QPushButton>
#include <QtTest/QTest>

#include "app/qt/orla_dlg.h"
#include "link/serial_link.h"
#include "sim/pty_server.h"

namespace orla::test {

inline DialogOptions FastRun() {
    DialogOptions options;
    options.run.pause = [](double) { return true; };
    return options;
}

class SimDialogTest : public ::testing::Test {
  protected:
    // Serves the scenario, then makes the dialog search for it and shows the dialog.
    void Start(sim::Scenario scenario = {}, DialogOptions options = FastRun()) {
        server = std::make_unique<sim::PtyServer>(std::move(scenario));
        ASSERT_TRUE(server->Start()) << "no pseudo-terminal: errno " << server->LastError();
        options.ports = {server->SlavePath()};
        dialog = std::make_unique<COrlaDlg>(std::move(options));
        ASSERT_TRUE(dialog->OnInitDialog());
        dialog->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
    }

    QPushButton& UpdateButton() const {
        return *qobject_cast<QPushButton*>(dialog->GetDlgItem(IDC_UPDATE));
    }
    QProgressBar& Progress() const {
        return *qobject_cast<QProgressBar*>(dialog->GetDlgItem(IDC_PROGRESS));
    }
    void ClickUpdate() const { QTest::mouseClick(&UpdateButton(), Qt::LeftButton); }

    // Nobody holds the adapter's port: another opener gets it.
    bool PortFree() const {
        SerialLink other;
        other.SetDevicePath(server->SlavePath());
        const bool opened = other.OpenPort(ProbeProfile);
        other.ClosePort();
        return opened;
    }

    // Declared first so that the dialog lets go of the port before the adapter goes away.
    std::unique_ptr<sim::PtyServer> server;
    std::unique_ptr<COrlaDlg> dialog;
};

}  // namespace orla::test
