# find_package(GTest) for the Windows cross-build: no GoogleTest is installed for the cross compiler, so
# build Debian's googletest sources (package googletest) with it and offer the targets FindGTest names.
set(KVNT_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources built for the cross-build")

if(NOT TARGET gtest)
    if(NOT EXISTS ${KVNT_GTEST_SOURCE_DIR}/CMakeLists.txt)
        if(GTest_FIND_REQUIRED)
            message(FATAL_ERROR "GoogleTest sources not found in ${KVNT_GTEST_SOURCE_DIR} "
                                "(Debian package googletest)")
        endif()
        set(GTest_FOUND FALSE)
        return()
    endif()
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
    add_subdirectory(${KVNT_GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/_deps/googletest EXCLUDE_FROM_ALL)
endif()

foreach(lib IN ITEMS gtest gtest_main gmock gmock_main)
    if(NOT TARGET GTest::${lib})
        add_library(GTest::${lib} ALIAS ${lib})
    endif()
endforeach()
# The older names FindGTest still provides.
if(NOT TARGET GTest::GTest)
    add_library(GTest::GTest ALIAS gtest)
    add_library(GTest::Main ALIAS gtest_main)
endif()

set(GTest_FOUND TRUE)
set(GTEST_FOUND TRUE)
set(GTEST_INCLUDE_DIRS ${KVNT_GTEST_SOURCE_DIR}/googletest/include)
set(GTEST_LIBRARIES GTest::gtest)
set(GTEST_MAIN_LIBRARIES GTest::gtest_main)
set(GTEST_BOTH_LIBRARIES GTest::gtest GTest::gtest_main)
