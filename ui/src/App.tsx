import { Route, Routes } from "react-router-dom";
import { useAuthStore } from "./stores/authStore";
import LoginForm from "./components/LoginForm";
import Layout from "./components/Layout";
import MachineList from "./components/MachineList";
import SessionView from "./components/SessionView";
import Splash, { FrameSplash } from "./components/Splash";
import DownloadNotice from "./components/DownloadNotice";

export default function App() {
  return (
    <>
      <Screens />
      <DownloadNotice />
    </>
  );
}

function Screens() {
  const token = useAuthStore((s) => s.token);
  const restored = useAuthStore((s) => s.restored);
  const startingAs = useAuthStore((s) => s.startingAs);
  // Neither screen yet: a signed-in user must not see the sign-in form flash by, and sees the
  // list's frame from the first moment.
  if (!restored) return startingAs === null ? <Splash /> : <FrameSplash />;
  if (!token) return <LoginForm />;

  return (
    <Routes>
      <Route path="/session/:machineId" element={<SessionView />} />
      <Route
        path="/*"
        element={
          <Layout>
            <MachineList />
          </Layout>
        }
      />
    </Routes>
  );
}
