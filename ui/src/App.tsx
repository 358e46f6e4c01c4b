import { Route, Routes } from "react-router-dom";
import { useAuthStore } from "./stores/authStore";
import LoginForm from "./components/LoginForm";
import Layout from "./components/Layout";
import MachineList from "./components/MachineList";
import SessionView from "./components/SessionView";

export default function App() {
  const token = useAuthStore((s) => s.token);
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
