/* The toolkit's process-wide singletons that the workers look up are made by
 * the engine's preparation, on the thread that starts the workers (its own
 * process, so that no earlier test has made them). */
#include <gtest/gtest.h>

#include <itkSingleton.h>

#include "VLN/Seamweld/SeamweldRegistration.h"

TEST(SeamweldToolkit, TheSingletonsWorkersLookUpAreMadeBeforeTheFirstWorker)
{
  itk::SingletonIndex* index = itk::SingletonIndex::GetInstance();
  // Every pipeline update reads the data objects' global release flag; two
  // workers that made it together would race in the singleton index.
  ASSERT_EQ(index->GetGlobalInstance<bool>("GlobalReleaseDataFlag"), nullptr) << "made before the test";
  SeamweldRegistration::prepareToolkit();
  EXPECT_NE(index->GetGlobalInstance<bool>("GlobalReleaseDataFlag"), nullptr);
  // Again changes nothing.
  SeamweldRegistration::prepareToolkit();
  EXPECT_NE(index->GetGlobalInstance<bool>("GlobalReleaseDataFlag"), nullptr);
}
