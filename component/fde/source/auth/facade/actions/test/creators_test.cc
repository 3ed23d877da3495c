// The creators of the credential, account and mandate helpers and of the recovery actions,
// as one table: what each refuses, what happens to an output that already holds an object,
// and what an object answers that was made but never initialised.
#include <functional>

#include "auth/facade/actions/account_helper.h"
#include "auth/facade/actions/credential_helper.h"
#include "auth/facade/actions/mandate_helper.h"
#include "auth/facade/actions/recovery_actions.h"
#include "auth/facade/actions/test/actions_test_support.h"

namespace fde::auth::facade::test {
namespace {

// The collaborators a creator may take; a null member stands for a missing argument.
struct Inputs {
  AuthenticationFactoryPtr factory;
  std::shared_ptr<ISystemUtils> systemUtils;
  std::shared_ptr<ICredentialHelper> credentialHelper;
};

struct Outcome {
  ulo::ResultCode rc;
  bool empty;             // the output holds nothing afterwards
  bool previousReleased;  // the object the output held before is gone
};

using Creation = std::function<Outcome(const Inputs& valid, const Inputs& tested)>;

// The creator runs twice on one output: first with valid inputs, then with the tested ones.
template <class Interface, class Make>
Creation Twice(Make make) {
  // The first call fills `out` and the weak pointer records that object. The second call, with the
  // tested inputs, writes into the same `out`. `previousReleased` becomes true only if nothing
  // else still holds the first object.
  return [make](const Inputs& valid, const Inputs& tested) {
    std::shared_ptr<Interface> out;
    EXPECT_EQ(make(valid, out), 0);
    const std::weak_ptr<Interface> previous = out;
    const ulo::ResultCode rc = make(tested, out);
    // An empty output after the second call means the creator cleared it, whether or not the call
    // succeeded.
    return Outcome{rc, out == nullptr, previous.expired()};
  };
}

// Adds a credential helper built on the real factory and the ticking clock, because the
// account-helper creator requires one.
class CreatorsTest : public ActionsTest {
 protected:
  void SetUp() override {
    ActionsTest::SetUp();
    ASSERT_EQ(DefaultCredentialHelperCreator::Create(factory_, ticking_, credentialHelper_), 0);
  }
  std::shared_ptr<ICredentialHelper> credentialHelper_;
};

TEST_F(CreatorsTest, RefusalsAndReplacedOutputs) {
  struct Case {
    const char* name;
    Creation create;
    bool needsSystemUtils;
    bool needsCredentialHelper;
  };
  const Case cases[] = {
      {"credential helper", Twice<ICredentialHelper>([](const Inputs& in, auto& out) {
         return DefaultCredentialHelperCreator::Create(in.factory, in.systemUtils, out);
       }),
       true, false},
      {"account helper", Twice<IAccountHelper>([](const Inputs& in, auto& out) {
         return DefaultAccountHelperCreator::Create(in.factory, in.credentialHelper, in.systemUtils, out);
       }),
       true, true},
      {"mandate helper", Twice<IMandateHelper>([](const Inputs& in, auto& out) {
         return DefaultMandateHelperCreator::Create(in.factory, out);
       }),
       false, false},
      {"recovery actions", Twice<IRecoveryActions>([](const Inputs& in, auto& out) {
         return DefaultRecoveryActionsCreator::Create(in.factory, out);
       }),
       false, false},
  };
  // Inputs shared by the first call of every creation and by the all-valid run.
  const Inputs valid{factory_, ticking_, credentialHelper_};
  struct Variant {
    const char* name;
    Inputs inputs;
    const char* message;
    // A "no system utils" or "no credential helper" variant applies only to creators that take
    // that argument. "No factory" applies to all creators. For example, "no credential helper"
    // (factory and utils set) reaches the second check and applies only to the account helper.
    bool applies(const Case& c) const {
      if (inputs.systemUtils == nullptr && inputs.factory != nullptr) return c.needsSystemUtils;
      if (inputs.credentialHelper == nullptr && inputs.factory != nullptr) return c.needsCredentialHelper;
      return true;
    }
  };
  const Variant variants[] = {
      {"no factory", {nullptr, ticking_, credentialHelper_}, "Invalid authentication factory object"},
      {"no system utils", {factory_, nullptr, credentialHelper_}, "Invalid system utils object"},
      {"no credential helper", {factory_, ticking_, nullptr}, "Invalid credential helper object"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tracer_.Clear();
    // With valid inputs twice, the second object replaces the first. The creator releases the old
    // object and traces that the output was not empty.
    const Outcome made = c.create(valid, valid);
    EXPECT_EQ(made.rc, 0);
    EXPECT_FALSE(made.empty);
    EXPECT_TRUE(made.previousReleased);
    EXPECT_TRUE(Traced("Output pointer is not empty!"));

    for (const Variant& v : variants) {
      if (!v.applies(c)) continue;
      SCOPED_TRACE(v.name);
      tracer_.Clear();
      // Each missing argument must give kInvalidArgument and an emptied output with the earlier
      // object released. The trace must hold both the argument's message and the generic creation
      // failure.
      const Outcome refused = c.create(valid, v.inputs);
      EXPECT_EQ(refused.rc, ulo::result::kInvalidArgument);
      EXPECT_TRUE(refused.empty);
      EXPECT_TRUE(refused.previousReleased);
      EXPECT_TRUE(Traced(v.message));
      EXPECT_TRUE(Traced("Failed to create object!"));
    }
  }
}

// These helpers are made by Create, but their Init is never allowed to succeed.
TEST_F(CreatorsTest, ObjectsThatWereNeverInitialised) {
  std::unique_ptr<MandateHelper> mandateHelper;
  ASSERT_EQ(MandateHelper::Create(mandateHelper), 0);
  // Init refuses a null argument, so the mandate helper stays uninitialised.
  EXPECT_EQ(mandateHelper->Init(nullptr), ulo::result::kInvalidArgument);
  DrbgParams params = Params();
  Mandate mandate;
  // The call returns kInvalidState before doing any work: the params keep their content and the
  // mandate gets no external key id.
  EXPECT_EQ(mandateHelper->CreateByExternalKey(MakeKey<IntermediateKey>(32, 1), MakeKey(32, 2), params, mandate),
            ulo::result::kInvalidState);
  EXPECT_TRUE(Traced("Not initialized"));
  EXPECT_FALSE(ParamsEmpty(params));
  EXPECT_TRUE(mandate.externalKeyId.empty());

  std::unique_ptr<AccountHelper> accountHelper;
  ASSERT_EQ(AccountHelper::Create(accountHelper), 0);
  // This Init fails because the system utils argument is null; the calls below then answer
  // kNotInitialized, and each leaves the traced message checked after it.
  EXPECT_EQ(accountHelper->Init(factory_, credentialHelper_, nullptr), ulo::result::kInvalidArgument);
  Account account;
  account.userLoginName = Text16(u"user");
  EXPECT_EQ(accountHelper->SetPassword(SecureText(u"pw"), MakeKey(32, 3), params, account), ulo::result::kNotInitialized);
  EXPECT_TRUE(Traced("Invalid authentication factory object"));
  EXPECT_EQ(accountHelper->DeleteCredentialBlock(credential_type::kPassword, account), ulo::result::kNotInitialized);
  EXPECT_TRUE(Traced("Invalid system utils object"));
  // Purging deleted credential blocks succeeds even on the uninitialised helper.
  EXPECT_EQ(accountHelper->PurgeDeletedCredentialBlocks(account), 0) << "needs no collaborator";
  // The ticking clock is the only clock here, so zero readings means none of these calls asked for
  // the time.
  EXPECT_EQ(ticking_->reads, 0);
}

// The utilities factory keeps its helpers but makes new recovery actions for every request.
TEST_F(CreatorsTest, UtilsFactoryKeepsHelpersButNotRecoveryActions) {
  // The utilities factory is built on the same real factory and ticking clock as the fixture.
  std::shared_ptr<IUtilsFactory> utils;
  ASSERT_EQ(DefaultUtilsFactoryCreator::Create(factory_, ticking_, utils), 0);
  std::shared_ptr<IRecoveryActions> recovery1, recovery2;
  ASSERT_EQ(utils->GetRecoveryActions(recovery1), 0);
  ASSERT_EQ(utils->GetRecoveryActions(recovery2), 0);
  // Two requests for recovery actions give two distinct objects.
  EXPECT_NE(recovery1, recovery2);
  std::shared_ptr<IMandateHelper> mandate1, mandate2;
  ASSERT_EQ(utils->GetMandateHelper(mandate1), 0);
  ASSERT_EQ(utils->GetMandateHelper(mandate2), 0);
  // Two requests for the mandate helper give the same object, and so do two requests for the
  // account helper below.
  EXPECT_EQ(mandate1, mandate2);
  std::shared_ptr<IAccountHelper> account1, account2;
  ASSERT_EQ(utils->GetAccountHelper(account1), 0);
  ASSERT_EQ(utils->GetAccountHelper(account2), 0);
  EXPECT_EQ(account1, account2);
}

}  // namespace
}  // namespace fde::auth::facade::test
