# Release packages, made by `cpack` in a build tree (tools/package.sh makes
# both): a ZIP for Windows and a .tar.gz for Linux. The program reads the
# settings file named after it from beside itself, so in both the default
# velkinor.ltx sits next to the program (src/CMakeLists.txt installs the two).
if(WIN32)
  # Unpacked into one folder and started from there, or by dropping files on it.
  set(velkinor_doc_dir .)
  set(CPACK_GENERATOR ZIP)
  set(velkinor_package_system windows-x86_64)
else()
  include(GNUInstallDirs)
  set(velkinor_doc_dir ${CMAKE_INSTALL_DOCDIR})
  set(CPACK_GENERATOR TGZ)
  string(TOLOWER ${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR} velkinor_package_system)
endif()
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE
        DESTINATION ${velkinor_doc_dir})

set(CPACK_PACKAGE_NAME velkinor)
set(CPACK_PACKAGE_VENDOR "the velkinor developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Adds graded copies of weapon definitions to a game's .ltx configuration files")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGE_FILE_NAME velkinor-${PROJECT_VERSION}-${velkinor_package_system})
set(CPACK_STRIP_FILES ON)
include(CPack)
