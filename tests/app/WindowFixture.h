#pragma once

#include "ScriptedServices.h"
#include "app/CRecoverDlg.h"
#include "os/DriveTable.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QtTest>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

// One main dialog on image files only (no block device of the machine), in a given locale,
// with scripted services.
class WindowFixture {
public:
    explicit WindowFixture(const char* locale = "en_US.UTF-8",
                           const std::vector<std::string>& images = {Image("deleted.img")}, bool imagesNamed = true,
                           bool admin = true) {
        setenv("LC_ALL", locale, 1);
        for (const std::string& image : images) {
            int error = 0;
            if (!drives.AddImage(image, &error)) qFatal("cannot add %s: errno %d", image.c_str(), error);
        }
        services.admin = admin;
        dialog = std::make_unique<CRecoverDlg>(drives, services, imagesNamed);
    }

    template <class T>
    T* Item(int id) const {
        return qobject_cast<T*>(dialog->GetDlgItem(id));
    }

    // The folder the image fixture wrote.
    static std::string Dir() { return qEnvironmentVariable("VANTREO_WINDOW_IMAGES").toStdString(); }
    static std::string Image(const char* name) { return Dir() + "/" + name; }

    os::DriveTable drives;
    ScriptedServices services;
    std::unique_ptr<CRecoverDlg> dialog;
};
